// Returns zero and has no other effect; it uses no headers or libraries.
int qtFreeFixture() { return 0; }
