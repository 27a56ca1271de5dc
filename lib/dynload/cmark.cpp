// cmark-gfm and its extensions (Markdown), opened when the first Markdown
// text is parsed or rendered: their tables of pointers cost the loader some
// nine relocated pages at every start when linked in.

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include "lib/dynload/dynload.hpp"

namespace {
// The core library, with the parser, the node tree, the HTML renderer and the registry of syntax
// extensions. Each Library has a once_flag of its own, so asking for a core function opens this
// one and leaves cmarkExtensions closed.
korvatine::dynload::Library cmark(KORVATINE_SONAME_CMARK);
// The extensions themselves. cmark_gfm_core_extensions_ensure_registered enters them in the core
// library's registry, so it has to run before cmark_find_syntax_extension, which otherwise returns
// null for them. This works only while both libraries share one loaded copy of the core: the
// loader reuses a library already open under the same SONAME instead of mapping it again.
korvatine::dynload::Library cmarkExtensions(KORVATINE_SONAME_CMARK_EXTENSIONS);
}  // namespace

// A parser must get its extensions before the first cmark_parser_feed. The list from
// cmark_parser_get_syntax_extensions belongs to the parser, so rendering with it has to come
// before cmark_parser_free. The tree from cmark_parser_finish outlives the parser and needs its
// own cmark_node_free. Text from cmark_render_html is released through the free pointer in the
// cmark_mem that cmark_get_default_mem_allocator returns; a call through that pointer goes
// straight into the library and needs no forwarder.
KORVATINE_FORWARD(cmark, cmark_syntax_extension*, cmark_find_syntax_extension, (const char* name), (name))
KORVATINE_FORWARD(cmark, cmark_mem*, cmark_get_default_mem_allocator, (void), ())
KORVATINE_FORWARD(cmark, int, cmark_node_append_child, (cmark_node * node, cmark_node* child), (node, child))
KORVATINE_FORWARD(cmark, cmark_node*, cmark_node_first_child, (cmark_node * node), (node))
KORVATINE_FORWARD(cmark, void, cmark_node_free, (cmark_node * node), (node))
KORVATINE_FORWARD(cmark, int, cmark_node_get_end_column, (cmark_node * node), (node))
KORVATINE_FORWARD(cmark, int, cmark_node_get_end_line, (cmark_node * node), (node))
KORVATINE_FORWARD(cmark, int, cmark_node_get_fenced, (cmark_node * node, int* length, int* offset, char* character),
                  (node, length, offset, character))
KORVATINE_FORWARD(cmark, int, cmark_node_get_heading_level, (cmark_node * node), (node))
KORVATINE_FORWARD(cmark, int, cmark_node_get_list_tight, (cmark_node * node), (node))
KORVATINE_FORWARD(cmark, const char*, cmark_node_get_literal, (cmark_node * node), (node))
KORVATINE_FORWARD(cmark, int, cmark_node_get_start_column, (cmark_node * node), (node))
KORVATINE_FORWARD(cmark, int, cmark_node_get_start_line, (cmark_node * node), (node))
KORVATINE_FORWARD(cmark, cmark_node_type, cmark_node_get_type, (cmark_node * node), (node))
KORVATINE_FORWARD(cmark, const char*, cmark_node_get_url, (cmark_node * node), (node))
KORVATINE_FORWARD(cmark, cmark_node*, cmark_node_new, (cmark_node_type type), (type))
KORVATINE_FORWARD(cmark, cmark_node*, cmark_node_next, (cmark_node * node), (node))
KORVATINE_FORWARD(cmark, void, cmark_node_unlink, (cmark_node * node), (node))
KORVATINE_FORWARD(cmark, cmark_node*, cmark_parse_document, (const char* buffer, size_t len, int options),
                  (buffer, len, options))
KORVATINE_FORWARD(cmark, int, cmark_parser_attach_syntax_extension,
                  (cmark_parser * parser, cmark_syntax_extension* extension), (parser, extension))
KORVATINE_FORWARD(cmark, void, cmark_parser_feed, (cmark_parser * parser, const char* buffer, size_t len),
                  (parser, buffer, len))
KORVATINE_FORWARD(cmark, cmark_node*, cmark_parser_finish, (cmark_parser * parser), (parser))
KORVATINE_FORWARD(cmark, void, cmark_parser_free, (cmark_parser * parser), (parser))
KORVATINE_FORWARD(cmark, cmark_llist*, cmark_parser_get_syntax_extensions, (cmark_parser * parser), (parser))
KORVATINE_FORWARD(cmark, cmark_parser*, cmark_parser_new, (int options), (options))
KORVATINE_FORWARD(cmark, char*, cmark_render_html, (cmark_node * root, int options, cmark_llist* extensions),
                  (root, options, extensions))

KORVATINE_FORWARD(cmarkExtensions, void, cmark_gfm_core_extensions_ensure_registered, (void), ())
