// SPDX-License-Identifier: GPL-3.0-or-later
// Writes a tiny TorchScript model that fills the masked area with green, for the real-input
// tests, which install it where the app looks for its model: quillo-fill-model OUTPUT
#include "support/TinyModels.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: quillo-fill-model OUTPUT\n");
        return 2;
    }
    try {
        quillo::test::saveFillModel(argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
