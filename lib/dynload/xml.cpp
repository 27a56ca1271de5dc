// libxml2 (with ICU behind it), opened when the first XML text is parsed.

#include <libxml/parser.h>

#include "lib/dynload/dynload.hpp"

namespace {
// RTLD_LOCAL keeps the symbols of libxml2 and its dependencies out of the scope used to resolve
// libraries opened later. The forwarders do not need them there, since dlsym searches from this
// handle.
korvatine::dynload::Library xml(KORVATINE_SONAME_XML2);
}

// There are two ways to parse: chunks fed to a push parser, with a non-zero terminate on the last
// xmlParseChunk, or a whole buffer given to xmlCtxtReadMemory. The document that the latter
// returns is separate from its context, so xmlFreeParserCtxt leaves it alive and xmlFreeDoc has to
// free it.
KORVATINE_FORWARD(xml, void, xmlInitParser, (void), ())
KORVATINE_FORWARD(xml, xmlParserCtxtPtr, xmlCreatePushParserCtxt,
                  (xmlSAXHandlerPtr sax, void* user, const char* chunk, int size, const char* filename),
                  (sax, user, chunk, size, filename))
KORVATINE_FORWARD(xml, int, xmlCtxtUseOptions, (xmlParserCtxtPtr ctxt, int options), (ctxt, options))
KORVATINE_FORWARD(xml, int, xmlParseChunk, (xmlParserCtxtPtr ctxt, const char* chunk, int size, int terminate),
                  (ctxt, chunk, size, terminate))
KORVATINE_FORWARD(xml, void, xmlStopParser, (xmlParserCtxtPtr ctxt), (ctxt))
KORVATINE_FORWARD(xml, void, xmlFreeParserCtxt, (xmlParserCtxtPtr ctxt), (ctxt))
KORVATINE_FORWARD(xml, xmlParserCtxtPtr, xmlNewParserCtxt, (void), ())
KORVATINE_FORWARD(xml, xmlDocPtr, xmlCtxtReadMemory,
                  (xmlParserCtxtPtr ctxt, const char* buffer, int size, const char* URL, const char* encoding,
                   int options),
                  (ctxt, buffer, size, URL, encoding, options))
KORVATINE_FORWARD(xml, void, xmlFreeDoc, (xmlDocPtr cur), (cur))
KORVATINE_FORWARD(xml, xmlCharEncodingHandlerPtr, xmlFindCharEncodingHandler, (const char* name), (name))
KORVATINE_FORWARD(xml, int, xmlCharEncCloseFunc, (xmlCharEncodingHandler * handler), (handler))
