// The program's entry: everything it does is Application::Run (start-up, capture loop, ordered stop).
#include <cstdio>

#include "app/Application.h"

int main(int argc, char** argv) {
  // Line by line also into a file or a pipe: whoever reads the console output sees each line once it is printed.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Application application;
  return application.Run(argc, argv);
}
