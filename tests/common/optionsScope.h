#ifndef OPTIONSSCOPE_H
#define OPTIONSSCOPE_H

// A program options record of the test's own, published as the program's
// options while it lives; the record published before comes back after.

#include "app/programOptionsSettings.h"

struct optionsScope {
    programOptionsSettings options;
    programOptionsSettings *saved = optionsInstance;
    optionsScope() { optionsInstance = &options; }
    ~optionsScope() { optionsInstance = saved; }
    optionsScope(const optionsScope &) = delete;
    optionsScope &operator=(const optionsScope &) = delete;
};

#endif // OPTIONSSCOPE_H
