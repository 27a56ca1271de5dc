/*
 * Copies a content graph depth first, pushing each node after the nodes it refers to, so a copy
 * that fails midway has not pushed a manifest ahead of its parts. copyNode and copyChildren call
 * each other down the graph, and CopyGraph pushes the root last.
 */
#include "lib/oci/target.hpp"

#include "lib/format/format.hpp"

namespace korvatine::oci {

namespace {

Status copyNode(Target& src, const Descriptor& d, Target& dst, int depth);

Status copyChildren(Target& src, const Descriptor& root, const std::string& content, Target& dst, int depth) {
  // The root's children are read at depth 0, and manifests nested down to depth 8 still pass; the
  // limit bounds the recursion.
  if (depth > 8) return fail("content graph too deep");
  if (root.MediaType == MediaTypeImageIndex || root.MediaType == MediaTypeDockerManifestList) {
    auto index = UnmarshalIndex(content);
    if (!index) return fail(index.error());
    for (const auto& m : index->Manifests)
      if (auto st = copyNode(src, m, dst, depth + 1); !st) return st;
    return {};
  }
  if (root.MediaType == MediaTypeImageManifest || root.MediaType == MediaTypeDockerManifest) {
    auto m = UnmarshalManifest(content);
    if (!m) return fail(m.error());
    if (!m->Config.Digest.empty())
      if (auto st = copyNode(src, m->Config, dst, depth + 1); !st) return st;
    for (const auto& l : m->Layers)
      if (auto st = copyNode(src, l, dst, depth + 1); !st) return st;
  }
  return {};
}

Status copyNode(Target& src, const Descriptor& d, Target& dst, int depth) {
  auto has = dst.Exists(d);
  if (!has) return fail(has.error());
  // A node already present is taken as complete, so its children are not visited.
  if (*has) return {};
  auto content = src.Fetch(d);
  if (!content) return fail(content.error());
  if (IsManifestMediaType(d.MediaType))
    if (auto st = copyChildren(src, d, *content, dst, depth); !st) return st;
  return dst.Push(d, *content);
}

}  // namespace

Status CopyGraph(Target& src, const Descriptor& root, const std::string& content, Target& dst,
                 const std::string& dstRef) {
  if (auto st = copyChildren(src, root, content, dst, 0); !st) return st;
  // The root is pushed without asking Exists first, so the reference is set even when the target
  // already has the content.
  if (dstRef.empty()) return dst.Push(root, content);
  return dst.PushReference(root, content, dstRef);
}

Result<Descriptor> Copy(Target& src, const std::string& srcRef, Target& dst, const std::string& dstRef) {
  auto root = src.Resolve(srcRef);
  if (!root) return fail(root.error());
  auto content = src.Fetch(*root);
  if (!content) return fail(content.error());
  if (auto st = CopyGraph(src, *root, *content, dst, dstRef.empty() ? srcRef : dstRef); !st) return fail(st.error());
  return *root;
}

}  // namespace korvatine::oci
