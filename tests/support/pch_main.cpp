// The stand-alone program that carries the precompiled header a directory's
// tests reuse; it is never run.
int main() { return 0; }
