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

// Installs a CodePageHost and starts and ends each test with the active
// code page not yet known.
class CodePageTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_active_code_page_for_tests(); }
  void TearDown() override { reset_active_code_page_for_tests(); }

  CodePageHost host_;
  ScopedHost scoped_{&host_};
};

}  // namespace zarn::testing
