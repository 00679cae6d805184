/*
 * Hands the process arguments to app_lib::run and returns its exit status.
 */
#include "app/start/run.hpp"

int main(int argc, char** argv) { return app_lib::run(argc, argv); }
