// A host whose code page answer is chosen by the test and whose code page
// queries are counted.
#pragma once

#include "charset/code_page.h"
#include "platform/host.h"
#include "platform/testing/faulty_host.h"

namespace zarn::testing {

class CodePageHost : public FaultyHost {
 public:
  CodePageHost() : FaultyHost(host()) {}
  bool global_code_page(int* cp) override {
    ++queries;
    return FaultyHost::global_code_page(cp);
  }
  int queries = 0;
};

// Installs a CodePageHost; each test has its own active code page, not yet
// known at its start.
class CodePageTest : public ::testing::Test {
 protected:
  CodePageHost host_;
  ScopedHost scoped_{&host_};
  ActiveCodePage active_;
};

}  // namespace zarn::testing
