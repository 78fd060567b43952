// Process entry: the "--activate-usn" switch, else the normal start-up.
int main() { return 0; }
