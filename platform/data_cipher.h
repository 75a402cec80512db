#pragma once

#include <QByteArray>

#include <optional>

namespace quenda {

// Algorithm selector 1: AES-256-GCM with a key derived from the key text by
// PBKDF2-HMAC-SHA256 over a random salt, in a versioned layout.
inline constexpr int kSiteCipherAlgorithm = 1;

QByteArray EncryptData(const QByteArray& plain, int algorithm, const QByteArray& keyText);
// Empty optional when the layout is wrong or authentication fails.
std::optional<QByteArray> DecryptData(const QByteArray& sealed, int algorithm,
                                      const QByteArray& keyText);

}  // namespace quenda
