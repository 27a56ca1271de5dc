// The korvatine program: hands its arguments to the command tree.
#include "cmd/app.hpp"

int main(int argc, char** argv) { return korvatine::cmd::Execute(argc, argv); }
