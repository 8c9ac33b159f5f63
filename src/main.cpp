#include "app.hpp"

int main(int argc, char** argv) { return tapfold::run(argc, argv); }
