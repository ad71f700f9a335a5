/*
 * Puts pthread_once behind a null check that answers EINVAL.
 */
#include "qorvasrv/InitOnce.h"

#include <cerrno>

int OneTimeInit(ONETIMEINIT *control, void (*function)()) {
  if (control == nullptr || function == nullptr) return EINVAL;
  return pthread_once(control, function);
}
