// An IPv4 endpoint: address and port in host byte order. A default address is 255.255.255.255 port 0.
#pragma once

#include "platform/OverlappedSocket.h"

#include <cstdint>

struct IPv4Address
{
    IPv4Address() = default;
    IPv4Address(uint32_t address, uint16_t port) : m_address(address), m_port(port) {}

    // The 16-byte socket address: family AF_INET, port and address in network byte order, rest zero.
    void ToSockAddr(OS::SocketAddressIn& socketAddress) const;
    void FromSockAddr(const OS::SocketAddressIn& socketAddress);

    bool operator==(const IPv4Address&) const = default;

    uint32_t m_address = 0xFFFFFFFF;
    uint16_t m_port = 0;
};
