// Has a compile entry of its own, so the build already compiles it alone.
int ownBuild() { return 1; }
