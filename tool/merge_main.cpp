#include "tool/merge.h"

int main(int argc, char** argv) { return merge_main(argc, argv); }
