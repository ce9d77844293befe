/*
 * Checks the version text, the answer to a version request on the command line, and the search for
 * the product token. The build number is worked out from a date in the compiler's month-day-year
 * form, and the query prints the result to a console captured by FaultyHost. The argument scans
 * work on changeable text, which Arguments owns and exposes in the form of argc and argv.
 */
#include "front/version.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/testing/faulty_host.h"

namespace zarn {
namespace {

TEST(VersionText, BuildNumberComesFromTheBuildDate) {
  struct Case {
    const char* date;
    const char* want;
  };
  // The number is the day of the year, plus 365 for 1995, with February taken as 29 days. Feb 20
  // 1995 gives 365 + 31 + 20 = 416, and Mar 01 1995 gives 365 + 31 + 29 + 1 = 426.
  const Case cases[] = {
      {"Feb 20 1995", "Version 14.0.416"},
      {"Jan 05 1994", "Version 14.0.5"},
      {"Jan  5 1994", "Version 14.0.5"},
      {"Mar 01 1995", "Version 14.0.426"},  // February counts 29 days
      {"mar 01 1995", "Version 14.0.426"},
      {"Dec 31 1994", "Version 14.0.366"},
      {"Xyz 01 1994", "Version 14.0.367"},  // an unknown month adds the whole year
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date);
    char out[kVersionTextRoom];
    // The result is the caller's own buffer, not a copy.
    EXPECT_EQ(version_text_for_date(c.date, nullptr, out), out);
    EXPECT_STREQ(out, c.want);
  }
}

TEST(VersionText, TheProgramUsesItsOwnBuildDate) {
  EXPECT_STREQ(BUILD_DATE, "Feb 20 1995");
  char out[kVersionTextRoom];
  EXPECT_STREQ(version_text("DRELLO     ", out), "DRELLO      Version 14.0.416");
  // A null name leaves out the product part, and a null buffer still yields a readable text.
  EXPECT_STREQ(version_text(nullptr, nullptr), "Version 14.0.416");
}

class Arguments {
 public:
  Arguments(std::initializer_list<std::string> args) : texts_{"sense.exe"} {
    texts_.insert(texts_.end(), args.begin(), args.end());
    // Pointers are taken once the vector has stopped growing, since a reallocation would move the
    // strings.
    for (std::string& t : texts_) pointers_.push_back(t.data());
  }
  int16_t count() const { return static_cast<int16_t>(pointers_.size()); }
  char** list() { return pointers_.data(); }
  std::string operator[](size_t i) const { return pointers_[i]; }

 private:
  std::vector<std::string> texts_;
  std::vector<char*> pointers_;
};

class QueryVersionTest : public ::testing::Test {
 protected:
  QueryVersionTest() : faulty_(host()), scoped_(&faulty_) { faulty_.capture_console(true); }
  FaultyHost faulty_;
  ScopedHost scoped_;
};

TEST_F(QueryVersionTest, VerRequestsPrintTheProductLine) {
  for (const char* arg : {"/ver", "/VERSION", "-ver", "XVER"}) {
    SCOPED_TRACE(arg);
    // Captured text piles up from one pass to the next, so only what this pass added is compared.
    const size_t before = faulty_.console_out().size();
    // The empty argument is skipped and /help comes too late to be judged. XVER shows that the
    // first character can be anything.
    Arguments args{"", arg, "/help"};
    EXPECT_TRUE(query_version(args.count(), args.list()));
    EXPECT_EQ(faulty_.console_out().substr(before), "TORVI VEXAL DATA MANAGER Version 14.0.416\n");
  }
}

TEST_F(QueryVersionTest, OtherArgumentsPrintTheValidOptions) {
  Arguments args{"/help", "/ver"};  // only the first non-empty argument is judged
  EXPECT_TRUE(query_version(args.count(), args.list()));
  EXPECT_EQ(faulty_.console_out(),
            "Invalid ORTEK Paramater Passed.\nValid Options:\n/ver  = Product Version\n\n");
  Arguments short_arg{"VER"};
  EXPECT_TRUE(query_version(short_arg.count(), short_arg.list()));
}

TEST_F(QueryVersionTest, NoArgumentsPrintNothing) {
  Arguments none{};
  EXPECT_FALSE(query_version(none.count(), none.list()));
  // Empty strings count as no arguments at all.
  Arguments empty{"", ""};
  EXPECT_FALSE(query_version(empty.count(), empty.list()));
  EXPECT_EQ(faulty_.console_out(), "");
}

TEST(ProductToken, FoundAnywhereInAnyCase) {
  Arguments lower{"x", "run-ortek-now"};
  EXPECT_TRUE(has_product_token(lower.count(), lower.list()));
  // The search raises the text in place, as the parameter scans do.
  EXPECT_EQ(lower[2], "RUN-ORTEK-NOW");
  // The token must lie within one argument; pieces are not joined across two.
  Arguments none{"ORTE", "K"};
  EXPECT_FALSE(has_product_token(none.count(), none.list()));
  Arguments only_program{};
  EXPECT_FALSE(has_product_token(only_program.count(), only_program.list()));
}

}  // namespace
}  // namespace zarn
