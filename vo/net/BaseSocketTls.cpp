// The TLS branch of the socket holder: makes or reuses the TLS socket the
// connection's settings ask for and hands it the TLS settings.
#include "vo/net/BaseSocket.h"
#include "vo/VoError.h"
#include "vo/net/VoSSLSS.h"
#include "vo/net/VoSSLSock.h"

namespace {

// The environment's lock-table slot that asks for TLS inside PRELOGIN packets.
constexpr uint32_t LOCK_SLOT_PRELOGIN_TLS = 16;

// Encryption method → protocol code; -1 leaves the socket's code unchanged.
struct MethodRow {
    uint16_t method;
    int32_t protocolCode;
};
const MethodRow kMethods[] = {
    {1, VO_TLS_PROTOCOL_ANY}, {3, VO_TLS_PROTOCOL_SSL3}, {4, VO_TLS_PROTOCOL_SSL2},
    {5, VO_TLS_PROTOCOL_TLS1}, {6, VO_TLS_PROTOCOL_ANY}, {7, VO_TLS_PROTOCOL_ANY},
};

int32_t protocolCodeFor(uint16_t method)
{
    for (const MethodRow& row : kMethods) {
        if (row.method == method)
            return row.protocolCode;
    }
    return -1;
}

// A TLS socket gets the buffer, read-size, trace and keep-alive settings as a
// plain one does.
void applyStreamSettings(BaseSocketOwner* connection, VoTCPIP* tcp)
{
    if (connection == nullptr)
        return;
    const BaseSocketSettings& s = connection->socketSettings();
    tcp->setWantedSendBufferSize(
        BaseSocket::wantedBufferSize(s.sendBufferSize, connection->defaultSendBufferSize()));
    tcp->setWantedReceiveBufferSize(
        BaseSocket::wantedBufferSize(s.receiveBufferSize, connection->defaultReceiveBufferSize()));
    if (s.maxReadSize != 0)
        tcp->setMaxReadSize(s.maxReadSize);
    tcp->setTrace(s.packetLogging);
    tcp->setKeepAlive(s.keepAlive);
}

} // namespace

VoStatus BaseSocket::configureTls(const char* trustStore, const char* trustStorePassword,
                                  const char* keyStore, const char* keyStorePassword,
                                  const char* keyPassword, const char* hostNameInCertificate,
                                  int32_t validate, const char* sslLibName,
                                  const char* cryptoLibName, uint16_t encryptionMethod)
{
    const bool wrapped = m_connection != nullptr &&
                         m_connection->socketSettings().lockTableSlot == LOCK_SLOT_PRELOGIN_TLS;
    // A VoSSLSS reports the kind of a VoSSLSock, so only a plain TLS socket
    // is ever reused.
    if (m_socket != nullptr && !wrapped && m_socket->kind() == VO_SOCK_KIND_TLS) {
        m_socket->detach();
    } else {
        delete m_socket;
        m_socket = wrapped ? static_cast<VoSock*>(new VoSSLSS()) : static_cast<VoSock*>(new VoSSLSock());
        if (m_socket == nullptr)
            return VO_FAIL;
    }
    auto* tls = static_cast<VoSSLSock*>(m_socket);
    int32_t code = protocolCodeFor(encryptionMethod);
    if (code >= 0)
        tls->setProtocolCode(code);
    if (trustStore != nullptr && tls->setTrustStore(trustStore, trustStorePassword) != VO_OK)
        return VO_FAIL;
    if (keyStore != nullptr && tls->setKeyStore(keyStore, keyStorePassword, keyPassword) != VO_OK)
        return VO_FAIL;
    if (hostNameInCertificate != nullptr && tls->setHostNameInCertificate(hostNameInCertificate) != VO_OK)
        return VO_FAIL;
    tls->setValidate(validate);
    if (sslLibName != nullptr)
        tls->setSslLibName(sslLibName);
    if (cryptoLibName != nullptr)
        tls->setCryptoLibName(cryptoLibName);
    applyStreamSettings(m_connection, tls);
    applyConnectTimeout();
    return VO_OK;
}

