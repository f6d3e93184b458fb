/*
 * Converts between the host-order endpoint and the socket address, swapping byte order in each
 * direction with the standard htons/htonl and ntohs/ntohl calls.
 */
#include "net/IPv4Address.h"

void IPv4Address::ToSockAddr(OS::SocketAddressIn& socketAddress) const
{
    socketAddress = OS::SocketAddressIn{};
    socketAddress.family = OS::AF_INET_FAMILY;
    socketAddress.port = htons(m_port);
    socketAddress.address = htonl(m_address);
}

void IPv4Address::FromSockAddr(const OS::SocketAddressIn& socketAddress)
{
    m_address = ntohl(socketAddress.address);
    m_port = ntohs(socketAddress.port);
}
