// The libcrypto functions the programs call, resolved from libcrypto when one of them is first
// called. Only the intake tokens, the support report's checksums and the HEVC helper's check
// use them, none before the first window; linking libcrypto made every start map and relocate
// its 4 MB. Without libcrypto each call fails the way OpenSSL reports a failure, and a tag
// compare answers "different", so a token whose tag could not be computed never verifies.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "kestrova_base/library_on_demand.h"

#include <string.h>

namespace {

void* library()
{
    static void* const handle = kestrova::base::openLibraryOnDemand("libcrypto.so.3");
    return handle;
}

template <typename Function>
Function* resolve(const char* name)
{
    return kestrova::base::resolveOnDemand<Function>(library(), name);
}

#define KESTROVA_CRYPTO(name) static auto* const real = resolve<decltype(::name)>(#name)

} // namespace

extern "C" {

int CRYPTO_memcmp(const void* a, const void* b, size_t length)
{
    KESTROVA_CRYPTO(CRYPTO_memcmp);
    return real ? real(a, b, length) : 1;
}

void OPENSSL_cleanse(void* bytes, size_t length)
{
    KESTROVA_CRYPTO(OPENSSL_cleanse);
    if (real)
        real(bytes, length);
    else
        explicit_bzero(bytes, length);
}

int EVP_EncodeBlock(unsigned char* out, const unsigned char* in, int length)
{
    KESTROVA_CRYPTO(EVP_EncodeBlock);
    if (real)
        return real(out, in, length);
    out[0] = '\0';
    return 0;
}

int EVP_DecodeBlock(unsigned char* out, const unsigned char* in, int length)
{
    KESTROVA_CRYPTO(EVP_DecodeBlock);
    return real ? real(out, in, length) : -1;
}

const EVP_MD* EVP_sha256()
{
    KESTROVA_CRYPTO(EVP_sha256);
    return real ? real() : nullptr;
}

EVP_MD_CTX* EVP_MD_CTX_new()
{
    KESTROVA_CRYPTO(EVP_MD_CTX_new);
    return real ? real() : nullptr;
}

// A context only ever comes from libcrypto.
void EVP_MD_CTX_free(EVP_MD_CTX* context)
{
    KESTROVA_CRYPTO(EVP_MD_CTX_free);
    if (real)
        real(context);
}

int EVP_DigestInit_ex(EVP_MD_CTX* context, const EVP_MD* type, ENGINE* engine)
{
    KESTROVA_CRYPTO(EVP_DigestInit_ex);
    return real ? real(context, type, engine) : 0;
}

int EVP_DigestUpdate(EVP_MD_CTX* context, const void* data, size_t length)
{
    KESTROVA_CRYPTO(EVP_DigestUpdate);
    return real ? real(context, data, length) : 0;
}

int EVP_DigestFinal_ex(EVP_MD_CTX* context, unsigned char* digest, unsigned int* length)
{
    KESTROVA_CRYPTO(EVP_DigestFinal_ex);
    return real ? real(context, digest, length) : 0;
}

unsigned char* HMAC(const EVP_MD* type, const void* key, int keyLength, const unsigned char* data, size_t dataLength,
                    unsigned char* digest, unsigned int* digestLength)
{
    KESTROVA_CRYPTO(HMAC);
    return real ? real(type, key, keyLength, data, dataLength, digest, digestLength) : nullptr;
}

} // extern "C"
