// The one executable of every process of the shell.

#include "shell/linux/shell_main.h"

int main(int argc, char** argv) { return lwv_shell::ShellMain(argc, argv); }
