// The Ulmo shared library. Its exported interface is Ulmo.h.
// (Interface first; the engine behind it follows.)
#include <Ulmo.h>

class CUlmoParts {};

CUlmo gUlmo;

CUlmo::CUlmo() : m_parts(std::make_unique<CUlmoParts>()) {}
CUlmo::~CUlmo() = default;
bool CUlmo::Start(void*) { return false; }
bool CUlmo::Stop(uint32_t) { return true; }
int CUlmo::GetMyLocalIP(std::string& ip) { ip.clear(); return 1; }
bool CUlmo::ResetServerPostion(SERVERTYPE) { return false; }
bool CUlmo::GetNextServer(char*) { return false; }
bool CUlmo::NatSetSTUNServer(const char*) { return false; }
bool CUlmo::NatIsASTUNServer(const char*) { return false; }
bool CUlmo::NatIsValidSTUNDatagram(const char*, const char*, int) { return false; }
bool CUlmo::NatQueryNATType(NATTYPE&, char*, uint32_t) { return false; }
bool CUlmo::NatRegister(int, int&) { return false; }
bool CUlmo::NatQueryMappedAddr(int, char*, uint16_t&, uint32_t) { return false; }
bool CUlmo::NatUnregister(int) { return false; }
bool CUlmo::NatAssociate(int, const char*, uint16_t) { return false; }
bool CUlmo::NatDeassociate(int, const char*, uint16_t) { return false; }
ERRORTYPE CUlmo::NatGetLastError() { return NATERR_NOT_INITIALIZED; }
bool CUlmo::NatInitialize() { return false; }
