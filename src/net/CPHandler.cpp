/*
 * Out-of-line definition of the abstract completion handler's virtual destructor.
 */
#include "net/CPHandler.h"

CPHandler::~CPHandler() = default;
