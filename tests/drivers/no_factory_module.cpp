// A shared object that loads but exports no driver factory.

extern "C" __attribute__((visibility("default"))) int CalyraNotADriver() { return 1; }
