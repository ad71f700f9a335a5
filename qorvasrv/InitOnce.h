#pragma once
// Once-only initialisation with POSIX once-control semantics: the function
// runs exactly once per control record, also when several threads race.

#include <pthread.h>

using ONETIMEINIT = pthread_once_t;
#define ONETIMEINIT_INITIALIZER PTHREAD_ONCE_INIT

// 0, or a system error number when the once-control call failed.
int OneTimeInit(ONETIMEINIT *control, void (*function)());
