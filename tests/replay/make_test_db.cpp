// Writes the Paris test database to argv[1], for the command-line tests.
#include "test_db.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    camwarn::test::WriteParisDatabase(argv[1]);
    return 0;
}
