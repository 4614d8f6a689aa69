// Writes the Paris test database to argv[1], for the command-line tests.
#include "test_db.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    camwarn::test::WriteFile(argv[1], camwarn::test::DatabaseBytes(camwarn::test::ParisCameras()));
    return 0;
}
