/*
 * Forwards the media NAT calls to the wrapped discovery object, which is held by reference and so
 * must outlive this one.
 */
#include "media/UlmoMediaNat.h"

#include <Ulmo.h>

int CUlmoMediaNat::GetMyLocalIP(std::string& ip) { return m_ulmo.GetMyLocalIP(ip); }

bool CUlmoMediaNat::NatRegister(int socket, int& slot) { return m_ulmo.NatRegister(socket, slot); }

bool CUlmoMediaNat::NatQueryMappedAddr(int slot, std::string& ip, uint16_t& port,
                                       uint32_t timeoutMs) {
    char text[100] = {};
    if (!m_ulmo.NatQueryMappedAddr(slot, text, port, timeoutMs)) return false;
    // Ends the text within its 100 bytes, so the assignment cannot read past the array.
    text[sizeof text - 1] = '\0';
    ip = text;
    return true;
}

bool CUlmoMediaNat::NatUnregister(int slot) { return m_ulmo.NatUnregister(slot); }

bool CUlmoMediaNat::NatIsASTUNServer(const std::string& address) {
    return m_ulmo.NatIsASTUNServer(address.c_str());
}
