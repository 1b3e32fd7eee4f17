// The run-time binding of the TLS library and the crypto library: the tables
// of entry names that each must export, and the bindings that resolve them.
#pragma once

#include "vo/os/VoLibrary.h"

#include <cstdint>

// Default file names of the two libraries, used unless a connection names
// its own (SSLLibName, CryptoLibName).
constexpr const char VO_TLS_DEFAULT_SSL_LIBRARY[] = "libssl.so.3";
constexpr const char VO_TLS_DEFAULT_CRYPTO_LIBRARY[] = "libcrypto.so.3";

// Entries of the TLS library. A library binds only when every one resolves.
#define VO_SSL_ENTRIES(X)                                                     \
    X(OPENSSL_init_ssl) X(TLS_client_method) X(SSL_CTX_new) X(SSL_CTX_free)   \
    X(SSL_CTX_ctrl) X(SSL_CTX_set_options) X(SSL_CTX_set_default_passwd_cb)   \
    X(SSL_CTX_set_default_passwd_cb_userdata)                                 \
    X(SSL_CTX_use_certificate_chain_file) X(SSL_CTX_use_certificate_file)     \
    X(SSL_CTX_use_PrivateKey_file) X(SSL_CTX_use_certificate)                 \
    X(SSL_CTX_use_PrivateKey) X(SSL_CTX_check_private_key)                    \
    X(SSL_CTX_set_verify) X(SSL_CTX_set_cert_store) X(SSL_CTX_get_cert_store) \
    X(SSL_CTX_load_verify_locations) X(SSL_new) X(SSL_free) X(SSL_set_fd)     \
    X(SSL_set_bio) X(SSL_set_ex_data) X(SSL_get_ex_data)                      \
    X(SSL_get_ex_data_X509_STORE_CTX_idx) X(SSL_get_verify_mode)              \
    X(SSL_get_verify_result) X(SSL_get1_peer_certificate) X(SSL_connect)      \
    X(SSL_read) X(SSL_write) X(SSL_get_error) X(SSL_pending) X(SSL_shutdown)  \
    X(SSL_get_version) X(SSL_has_pending)

// Entries of the crypto library.
#define VO_CRYPTO_ENTRIES(X)                                                  \
    X(OPENSSL_init_crypto) X(RAND_poll) X(ERR_get_error) X(ERR_peek_error)    \
    X(ERR_clear_error) X(ERR_error_string_n) X(BIO_new) X(BIO_free)           \
    X(BIO_ctrl) X(BIO_s_file) X(BIO_meth_new) X(BIO_meth_free)                \
    X(BIO_meth_set_write) X(BIO_meth_set_read) X(BIO_meth_set_ctrl)           \
    X(BIO_set_data) X(BIO_get_data) X(BIO_set_init)      \
    X(BIO_set_flags) X(BIO_clear_flags) X(d2i_PKCS12_bio) X(PKCS12_parse)     \
    X(PKCS12_free) X(d2i_X509_bio) X(X509_free) X(EVP_PKEY_free)              \
    X(X509_STORE_new) X(X509_STORE_free) X(X509_STORE_add_cert)               \
    X(X509_STORE_CTX_get_ex_data) X(X509_STORE_CTX_get_error)                 \
    X(OPENSSL_sk_num) X(OPENSSL_sk_value) X(OPENSSL_sk_pop_free)              \
    X(X509_get_ext_d2i) X(GENERAL_NAMES_free) X(X509_get_subject_name)        \
    X(X509_NAME_get_index_by_NID) X(X509_NAME_get_entry)                      \
    X(X509_NAME_ENTRY_get_data) X(ASN1_STRING_length)                         \
    X(ASN1_STRING_get0_data) X(ASN1_STRING_to_UTF8) X(CRYPTO_free)

#define VO_TLS_SLOT_ENUM(name) VO_SSL_##name,
enum VoSslSlot : uint32_t { VO_SSL_ENTRIES(VO_TLS_SLOT_ENUM) VO_SSL_ENTRY_COUNT };
#undef VO_TLS_SLOT_ENUM
#define VO_TLS_SLOT_ENUM(name) VO_CRYPTO_##name,
enum VoCryptoSlot : uint32_t { VO_CRYPTO_ENTRIES(VO_TLS_SLOT_ENUM) VO_CRYPTO_ENTRY_COUNT };
#undef VO_TLS_SLOT_ENUM

const VoEntryTable& voSslEntryTable();
const VoEntryTable& voCryptoEntryTable();

// The binding of the TLS library: its table, and the default name when none
// is set.
class VoSSLCallMapper : public UtlLibCallMapper {
public:
    VoSSLCallMapper() { setTable(&voSslEntryTable()); }
};

// The binding of the crypto library.
class VoCryptoCallMapper : public UtlLibCallMapper {
public:
    VoCryptoCallMapper() { setTable(&voCryptoEntryTable()); }
};

// A call through a binding, typed by the library's own declaration of the
// entry; the file that uses it includes the library's headers.
//     VO_SSL_CALL(m_ssl, SSL_connect)(session)
#define VO_SSL_CALL(binding, name) \
    (reinterpret_cast<decltype(&::name)>((binding).entry(VO_SSL_##name)))
#define VO_CRYPTO_CALL(binding, name) \
    (reinterpret_cast<decltype(&::name)>((binding).entry(VO_CRYPTO_##name)))
