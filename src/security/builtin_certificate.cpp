// Default content of the built-in certificate: an end-entity certificate
// (version 1, RSA 1024, sha1WithRSAEncryption) issued by the version-3 CA
// that follows it, the end-entity key generated for this build, and that
// CA alone. Installations read the certificate and key through their
// settings (see cert_store.cpp); these texts are the defaults.
#include "security/builtin_certificate.h"

#define BUILTIN_END_ENTITY_PEM \
    "-----BEGIN CERTIFICATE-----\r\n" \
    "MIICPDCCASQCAQIwDQYJKoZIhvcNAQEFBQAwKjENMAsGA1UEChMEVmFrbzEZMBcG\r\n" \
    "A1UEAxMQVmFrbyBQQlggUm9vdCBDQTAeFw0wMDAxMDEwMDAwMDBaFw00OTEyMzEy\r\n" \
    "MzU5NTlaMCIxDTALBgNVBAoTBFZha28xETAPBgNVBAMTCFZha28gUEJYMIGfMA0G\r\n" \
    "CSqGSIb3DQEBAQUAA4GNADCBiQKBgQCyBAuyDISSY4R0/MADnxhadg+0GHOKQ9v2\r\n" \
    "lXnjfY+YDl4uxh+VnRaN+lKSZQ6ziSNU/1MzIyfn4FSQnVuNztHNWduuYcB1gM2q\r\n" \
    "6AgNsl3wzbyU1e65iBeovotnq4BSHh2uSIX8bK0T8nwq3Ve42cKGaGiJbAEtkhFx\r\n" \
    "1y1vXWvCDQIDAQABMA0GCSqGSIb3DQEBBQUAA4IBAQAqvXE/1SMBypHQw74OieMt\r\n" \
    "Vk/aLveplCJrMoQlfRSxg5K/9oZO9GsP4r3Ja+YMp4zj3VDtUGkaLN80l63mLxhQ\r\n" \
    "DQ2rvWIq8fB2OSAjotPOkEG1sAvGyC1MpVl1RFwJ1/LGz6y9OogbRCsS89y4Cq0a\r\n" \
    "ZouZ/He8Jf3x5S5rNafgdP8S7qh/FXEx+EnHblyfPWn2bpjjwKmDwLNd34q8nTC1\r\n" \
    "OxhaDljOYKNQV5M7kiF+1x9PiJHD53w3ExXbMfG3b/96GrlxjMWurph52PCF1t92\r\n" \
    "4qUUGcv4na4J9X5kAoKuaZDhKV67Jpw7Nan2rLNTsMx3jzFSTr+5T/jUTu/wx8M0\r\n" \
    "-----END CERTIFICATE-----\r\n"

#define BUILTIN_CA_PEM \
    "-----BEGIN CERTIFICATE-----\r\n" \
    "MIIDETCCAfmgAwIBAgIBATANBgkqhkiG9w0BAQUFADAqMQ0wCwYDVQQKEwRWYWtv\r\n" \
    "MRkwFwYDVQQDExBWYWtvIFBCWCBSb290IENBMB4XDTAwMDEwMTAwMDAwMFoXDTQ5\r\n" \
    "MTIzMTIzNTk1OVowKjENMAsGA1UEChMEVmFrbzEZMBcGA1UEAxMQVmFrbyBQQlgg\r\n" \
    "Um9vdCBDQTCCASIwDQYJKoZIhvcNAQEBBQADggEPADCCAQoCggEBAJslXKyJT4/S\r\n" \
    "O73cDCVmM1FftPtoM8/GigZ8xjKFDOgLACJj6BVHnYjRmKEnXYJvIjMYmWO4R/3V\r\n" \
    "7KPTqxN2AiyG37Ufbh6gDq0eJfe99Mx0MGJXZljodDsSCuUkGbGIER0o59CvqTHT\r\n" \
    "8kRPbVife6CH4ohc8EeIFOaCKxKTVRJjeU6afhewOK8WC6+gRSgU2xrt54EvmNwh\r\n" \
    "bdEB/yOXbOlF0rACOdg6g14TXhx6ZfIh+LpMfrGfPSYA3sms6xsVBqa2+++wqv55\r\n" \
    "Nmb+ePWIs5wX/tnIEAQlZCAiCiH9Y9bNwG1qsuMyOlJEnmk7Ftn+q3YfSQo1zX/5\r\n" \
    "RJmqTDD+ue0CAwEAAaNCMEAwDwYDVR0TAQH/BAUwAwEB/zAOBgNVHQ8BAf8EBAMC\r\n" \
    "AQYwHQYDVR0OBBYEFGyCj4kRhoSHVTUr1lmFbQP8VywSMA0GCSqGSIb3DQEBBQUA\r\n" \
    "A4IBAQBgWRIwtNnDneyb6NC6M+0MMrXdo+4XrakJ0jCkuB2EG9w1VaE7H6gFGaKl\r\n" \
    "hE+fhbYHdNnWehudmjcpVCaY4O019NLwOLh/wWWOcvnRb7ERWVDj2Qky75JqKbo/\r\n" \
    "L3qYAUvu2xZBphyGEcncVuRB8eMyxWJ/PpA6NqFWY5qTmKsao1hdslvB+gYEnpYg\r\n" \
    "WNt1V6aYliFJMhzpiTRapbiEmsasZGj8enUcPewdua+97CYPHbh6uGszJUDajoCA\r\n" \
    "SVxt/8KgYuLdiBgW5wkzwQw43pCTsClV3IJ2DxQ9uc9JSyifcuVdy1u64EukktkX\r\n" \
    "+pG1ENhn4fUw2mGNDZ+YC4KpvIe9\r\n" \
    "-----END CERTIFICATE-----\r\n"

const char builtin_ca_name[] = "Vako PBX Root CA";

const char builtin_ca_certificate[] = BUILTIN_CA_PEM;

const char builtin_certificate[] = BUILTIN_END_ENTITY_PEM BUILTIN_CA_PEM;

const char builtin_private_key[] =
    "-----BEGIN RSA PRIVATE KEY-----\r\n"
    "MIICXAIBAAKBgQCyBAuyDISSY4R0/MADnxhadg+0GHOKQ9v2lXnjfY+YDl4uxh+V\r\n"
    "nRaN+lKSZQ6ziSNU/1MzIyfn4FSQnVuNztHNWduuYcB1gM2q6AgNsl3wzbyU1e65\r\n"
    "iBeovotnq4BSHh2uSIX8bK0T8nwq3Ve42cKGaGiJbAEtkhFx1y1vXWvCDQIDAQAB\r\n"
    "AoGAekGfCqPgNG1WXcXr1VDhN9dXR5d3WmDqYzobIOptwL81XahBrs3Y3J8rMFFp\r\n"
    "PFIVyt0jdb5SPMRrL3pykzyUBu9o5zzYD8xI9OjbzfmxIFEWkTpRJ2XrlgG2prim\r\n"
    "DBK2ngUJnq+SLDTBqgeDDC1MD6FjUOhSLWHCfqAdt/VlSD0CQQDhJ3fsdRubYk6G\r\n"
    "dlVM8ZfZelAZpsE7OBIprQteReXaTBDJklpBCvP3GRWQkPMhj4Q/OvrDSGkaWb0K\r\n"
    "0ad7mPRXAkEAymdbLI7DsSra30DKTGQPdK7qBDksCSBt0kaHfLApM7Z96e3RBPUX\r\n"
    "6sp58wjgjWiwmgR+5n71dlj5fFu8H/jeOwJAb2S/iFVIG1A/2XaiLTc6EXbaOlau\r\n"
    "M0ZCdiwO+81JMv9/LrshvBxXJ2FZsfSE1Y3TuBTOC9+/YDIVvUyMuDGscQJAPvmv\r\n"
    "lYqJ+srRtNrs1p3fbTerGktLlz9ezCkjqLkK6MskHC/hdABqQ6RiEys06uqi4Bj7\r\n"
    "/u2LpBoE7huAyhXd1wJBANQRHowxaes6iovG+GWSbi+atJPjah+b8lPUklewc4sP\r\n"
    "xU+/dUXQCFSo8y3M7jsT06WQB+4j/lOByCNWX7bifTQ=\r\n"
    "-----END RSA PRIVATE KEY-----\r\n";
