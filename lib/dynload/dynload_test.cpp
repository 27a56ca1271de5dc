/*
 * Tests the loader with real libraries: the C library serves as one that opens, and an invented
 * SONAME and an invented symbol give the two ways to fail. The failing calls end the process, so
 * EXPECT_EXIT runs them in a child process and checks exit status and message there.
 */
#include "lib/dynload/dynload.hpp"

#include <cmark-gfm.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <rnp/rnp.h>
#include <rnp/rnp_err.h>

namespace korvatine::dynload {
namespace {

TEST(Dynload, OpensTheLibraryOnFirstUse) {
  Library libc("libc.so.6");
  auto length = libc.function<size_t (*)(const char*)>("strlen");
  EXPECT_EQ(length("abc"), 3u);
  // Asked again: the same library, the same function.
  EXPECT_EQ(libc.function<size_t (*)(const char*)>("strlen"), length);
}

TEST(Dynload, MissingLibraryOrSymbolEndsTheProgramNamingIt) {
  EXPECT_EXIT(Library("libkorvatine-missing.so.0").symbol("f"), ::testing::ExitedWithCode(127),
              "korvatine: cannot load shared library libkorvatine-missing.so.0");
  EXPECT_EXIT(Library("libc.so.6").symbol("korvatine_no_such_function"), ::testing::ExitedWithCode(127),
              "korvatine: cannot load symbol korvatine_no_such_function");
}

// The forwarders reach the real libraries, which the program does not link.
TEST(Dynload, ForwardersCallTheRealLibrary) {
  EXPECT_STREQ(rnp_result_to_string(RNP_SUCCESS), "Success");
  EXPECT_STREQ(curl_easy_strerror(CURLE_OK), "No error");
  EXPECT_EQ(EVP_MD_get_size(EVP_sha256()), 32);
  // The length 3 counts the bytes of the text without its terminator. The heading is the
  // document's first child, and freeing the document frees that child with it.
  cmark_node* doc = cmark_parse_document("# t", 3, CMARK_OPT_DEFAULT);
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(cmark_node_get_type(cmark_node_first_child(doc)), CMARK_NODE_HEADING);
  cmark_node_free(doc);
}

}  // namespace
}  // namespace korvatine::dynload
