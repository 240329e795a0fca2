#pragma once
#include "store/sitesettings.h"

#include <QByteArray>
#include <QString>

#include <functional>

// What a request to the platform is built from: the gateway, the application that asks, how it
// signs. Settings::platformAccount() makes one; the request builders need nothing else.
struct PlatformAccount {
    PlatformApi api = PlatformApi::Classic;
    // The gateway's REST address, up to and with the "?".
    QByteArray baseUrl;
    // UTF-8, as the platform reads them. The nick is the classic item query's only.
    QByteArray appKey;
    QByteArray nick;
    // Today's affiliate search only: the ad zone the items are listed for.
    QByteArray adzoneId;
    SignMethod signMethod = SignMethod::Md5;
    // The gateway's scheme://host[:port]: protocol-relative links in its answers resolve against it.
    QString gatewayOrigin;
    // The application's secret, decoded anew for the one signature that calls it and kept nowhere.
    // May throw TessalyError when the stored value cannot be decoded.
    std::function<QByteArray()> secret;
    // Now in the platform's time zone, "yyyy-MM-dd hh:mm:ss".
    std::function<QString()> timestamp;
};
