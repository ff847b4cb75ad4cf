// The tests' own main: the loader owns standard output (its console), so
// the test results are printed to a copy of the original descriptor.
#include <gtest/gtest.h>

#include "sim_machine.h"

namespace {
class Printer : public testing::EmptyTestEventListener
{
  void OnTestPartResult(testing::TestPartResult const &r) override
  {
    if (r.failed())
      fprintf(Sim::host_out, "%s:%d: Failure\n%s\n", r.file_name() ? r.file_name() : "?",
              r.line_number(), r.summary());
    else if (r.skipped())
      fprintf(Sim::host_out, "%s:%d: Skipped\n%s\n", r.file_name() ? r.file_name() : "?",
              r.line_number(), r.summary());
  }
  // A skipped test has not passed, and a failure in it still counts: ctest
  // reports "[  SKIPPED ]" as a skip (tests/CMakeLists.txt).
  void OnTestEnd(testing::TestInfo const &t) override
  {
    testing::TestResult const &r = *t.result();
    char const *verdict = r.Failed() ? "  FAILED  " : r.Skipped() ? "  SKIPPED " : "       OK ";
    fprintf(Sim::host_out, "[%s] %s.%s\n", verdict, t.test_suite_name(), t.name());
  }
};
} // namespace

int main(int argc, char **argv)
{
  testing::InitGoogleTest(&argc, argv);
  // Test discovery lists the tests on standard output: leave it alone then.
  if (!testing::GTEST_FLAG(list_tests))
    {
      Sim::install_console_stdio();
      auto &listeners = testing::UnitTest::GetInstance()->listeners();
      delete listeners.Release(listeners.default_result_printer());
      listeners.Append(new Printer);
    }
  Sim::reset();
  return RUN_ALL_TESTS();
}
