// cdrGatherer_decode_basic: the decoder program's second build.
#include "cdrmain.h"

int main(int argc, char** argv) { return cdr_decode_main(argc, argv, cdr_build_basic); }
