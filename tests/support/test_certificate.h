#pragma once

// A self-signed certificate and its key, valid for a century, for 127.0.0.1
// only: the loopback HTTPS server of the tests.

namespace vantrel::test {

inline constexpr char testCertificate[] = R"(-----BEGIN CERTIFICATE-----
MIIBjzCCATagAwIBAgIUJy4XCB9cbxoGiWlcxi6tNUbJM3swCgYIKoZIzj0EAwIw
FDESMBAGA1UEAwwJMTI3LjAuMC4xMCAXDTI2MTIyMjEyMTgzN1oYDzIxMjYxMTI4
MTIxODM3WjAUMRIwEAYDVQQDDAkxMjcuMC4wLjEwWTATBgcqhkjOPQIBBggqhkjO
PQMBBwNCAAS3C8Z3O/5RuQln2utEB9f8m/VVWYzxtbNue34mMAlhFXbo2mW60UbR
r7FFwaWTizFbra+bNf94d76UA3jxed29o2QwYjAdBgNVHQ4EFgQUWrJsbIIDAaDC
xzZOIzNtsBESrYYwHwYDVR0jBBgwFoAUWrJsbIIDAaDCxzZOIzNtsBESrYYwDwYD
VR0TAQH/BAUwAwEB/zAPBgNVHREECDAGhwR/AAABMAoGCCqGSM49BAMCA0cAMEQC
IEt+JtCOrsu4QBuqGnw18sH6X0kKPaTuKZXhpvDb5iJqAiBH9X+aEip6fCAU35OA
S81rjP9FuTtfYZSHu/ciqUZ2tw==
-----END CERTIFICATE-----
)";

inline constexpr char testKey[] = R"(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQg9IV+lzH8Yb/wrE0x
eQiqezOwWJmJw+zFiXGuR12/UcOhRANCAAS3C8Z3O/5RuQln2utEB9f8m/VVWYzx
tbNue34mMAlhFXbo2mW60UbRr7FFwaWTizFbra+bNf94d76UA3jxed29
-----END PRIVATE KEY-----
)";

} // namespace vantrel::test
