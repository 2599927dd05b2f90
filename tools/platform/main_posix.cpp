#include "command_line.hpp"

// The arguments are the process's own, so --key's digits are wiped where
// other users of the machine read them (/proc/PID/cmdline, ps).
int main(int argc, char** argv) { return ri3zed::cli::run_command(argc, argv); }
