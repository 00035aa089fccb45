// Runs a RapidCheck property (a stateful one included) as the body of a GoogleTest case: `cases` random cases in
// `make test`, as many as RC_PARAMS asks for a longer run (RC_PARAMS="max_success=20000"); a failure fails the
// test with the shrunk case and the RC_PARAMS line that replays it.
#pragma once

#include <gtest/gtest.h>
#include <rapidcheck.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>

namespace property_check {

// RC_PARAMS's max_success, when it sets one, is the longer run's bound for every property.
inline bool CasesSetOutside() {
  const char* params = std::getenv("RC_PARAMS");
  return params != nullptr && std::string(params).find("max_success") != std::string::npos;
}

}  // namespace property_check

template <typename Testable>
void CheckProperty(int cases, Testable&& testable) {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  rc::detail::TestMetadata metadata;
  metadata.id = std::string(info->test_suite_name()) + "/" + info->name();
  metadata.description = info->name();
  rc::detail::TestParams params = rc::detail::configuration().testParams;
  if (!property_check::CasesSetOutside()) params.maxSuccess = cases;
  const rc::detail::TestResult result =
      rc::detail::checkTestable(std::forward<Testable>(testable), metadata, params);
  if (!result.template is<rc::detail::SuccessResult>()) {
    std::ostringstream text;
    rc::detail::printResultMessage(result, text);
    ADD_FAILURE() << text.str();
  }
}
