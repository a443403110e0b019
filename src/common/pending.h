// Marks the no-op bodies of interfaces whose subsystem is not built yet. They are weak so
// that a test can put a recording definition in their place and check which calls a job
// makes, and when.
#pragma once

#define TREVN_PENDING __attribute__((weak))
