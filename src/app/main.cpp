// The program's entry: everything it does is Application::Run (start-up, capture loop, ordered stop).
#include "app/Application.h"

int main(int argc, char** argv) {
  Application application;
  return application.Run(argc, argv);
}
