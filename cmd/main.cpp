// The korvatine program: hands its arguments to the command tree, with the
// run engine behind it.
#include "cmd/app.hpp"
#include "cmd/engine_core.hpp"

int main(int argc, char** argv) {
  korvatine::cmd::CoreEngine engine;
  return korvatine::cmd::Execute(argc, argv, &engine);
}
