// Compiled as a unit of one layer that names a header of a layer above it;
// the build must fail to find that header.
#include PROBE_HEADER
