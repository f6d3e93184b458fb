/*
 * Defines the virtual destructor out of line for every derived buffer.
 */
#include "kernel/VexaDataBuffer.h"

VexaDataBuffer::~VexaDataBuffer() = default;
