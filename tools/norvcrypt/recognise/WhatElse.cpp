#include "recognise/WhatElse.h"
#include "recognise/DerAndPem.h"
#include "recognise/Wrapped.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>
#include <vector>

namespace norvcrypt {

namespace {

constexpr auto armours = std::to_array<std::pair<std::string_view, std::string_view>>({
    {"-----BEGIN PGP ", "OpenPGP armour, which gpg reads"},
    {"-----BEGIN OPENSSH PRIVATE KEY-----", "a key of OpenSSH, which ssh-keygen -p -m PKCS8 turns into PEM"},
    {"---- BEGIN SSH2 ", "a key for SSH"},
    {"-----BEGIN AGE ENCRYPTED FILE-----", "a file of age"},
    {"ssh-rsa ", "a key for SSH"},
    {"ssh-ed25519 ", "a key for SSH"},
    {"begin 6", "uuencoded"},
});

std::string_view nameOf(ObjectKind kind) {
    switch (kind) {
    case ObjectKind::certificate:
        return "a certificate";
    case ObjectKind::list:
        return "a revocation list";
    case ObjectKind::cms:
        return "a CMS structure";
    case ObjectKind::publicKey:
        return "a public key";
    case ObjectKind::privateKey:
        return "a private key";
    case ObjectKind::encryptedKey:
        return "an encrypted private key";
    case ObjectKind::pkcs12:
        return "a PKCS#12 structure (--p12 and norvcrypt p12 take those)";
    case ObjectKind::crossPair:
        return "a pair of certificates";
    case ObjectKind::request:
        return "a certificate request, which an authority makes a certificate of";
    case ObjectKind::unknown:
        break;
    }
    return "";
}

} // namespace

std::string foreignArmourIn(std::string_view text) {
    const std::size_t start = std::min(text.find_first_not_of(" \t\r\n"), text.size());
    for (const auto& [begin, name] : armours)
        if (text.substr(start).starts_with(begin) || (begin.starts_with("-----") && text.find(begin) != text.npos))
            return std::string(name);
    return "";
}

std::string whatElseIsIn(const Norvane::Buffer& content) {
    if (content.empty())
        return ": it is empty";
    std::string names;
    std::vector<ObjectKind> told;
    const std::vector<FoundObject> objects = objectsIn(content);
    for (const FoundObject& object : objects) {
        if (object.kind == ObjectKind::unknown || std::ranges::find(told, object.kind) != told.end())
            continue;
        told.push_back(object.kind);
        names += (names.empty() ? "" : " and ") + std::string(nameOf(object.kind));
    }
    if (!names.empty())
        return ": it holds " + names;
    const std::string_view text(reinterpret_cast<const char*>(content.data()), content.length());
    if (const std::string armour = foreignArmourIn(text); !armour.empty())
        return ": it is " + armour;
    if (looksLikeMail(content))
        return ": it is a mail; norvcrypt smime verify, decrypt and inspect read those";
    return objects.front().problem.empty() || objects.front().der.empty() ? "" : ": " + objects.front().problem;
}

} // namespace norvcrypt
