#include "project/hdrEngineHooks.h"

#include <atomic>

namespace {

// Constant-initialised: installing from another file's static set-up cannot
// come before it.
std::atomic<const hdrEngineHooks_t *> installed{nullptr};

} // namespace

const hdrEngineHooks_t *hdrEngineHooks()
{
    return installed.load();
}

void setHdrEngineHooks(const hdrEngineHooks_t *hooks)
{
    installed.store(hooks);
}
