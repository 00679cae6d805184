# Read by CTest from the build folder (copied there at configure time). A
# failed window test or journey reports the program's log and the backtraces
# of its threads, with the failing check last. CTest 3.25 prints a failed
# test's output whole with --output-on-failure, but what it keeps of it for
# its records (Testing/, a dashboard's Test.xml) is cut at 300 KiB from the
# start by default: kept whole up to 64 MiB here, a larger one losing its
# middle, not its end.
set(CTEST_CUSTOM_MAXIMUM_FAILED_TEST_OUTPUT_SIZE 67108864)
set(CTEST_CUSTOM_TEST_OUTPUT_TRUNCATION middle)
