#include "scan_snmp.h"

int main(int argc, char** argv) { return scan_snmp_main(argc, argv); }
