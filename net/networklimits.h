#pragma once
#include "store/sitesettings.h"
#include "store/trustedhosts.h"

#include <QString>
#include <QtGlobal>

// What the HTTP client allows a request, for the platform's answers and the pictures alike: read from
// the app folder's site.ini once, when the program's client is made.
struct NetworkLimits {
    // No connection made (or a kept one free) within this: the server is out of reach.
    int connectTimeoutMs = 10000;
    // The whole request, from the start to the body's last byte, however the bytes trickle in.
    int totalTimeoutMs = 30000;
    // A body over this is refused, whether its length was announced or not.
    qint64 maxBodyBytes = 16 * 1024 * 1024;
    int maxRedirects = 15;
    // A PEM bundle trusted for https in place of the system's authorities; empty: the system's.
    QString caFile;
    // Where pictures may be fetched from, checked before the request and after every redirect; the
    // platform's own requests go where the app folder says. Unrestricted unless taken from the site.
    TrustedHosts pictureHosts = TrustedHosts::unrestricted();

    static NetworkLimits fromSite(const SiteSettings& site)
    {
        NetworkLimits limits;
        limits.connectTimeoutMs = site.connectTimeoutMs;
        limits.totalTimeoutMs = site.totalTimeoutMs;
        limits.maxBodyBytes = site.maxBodyBytes;
        limits.caFile = site.trustedCaFile();
        limits.pictureHosts = site.trustedPictureHosts();
        return limits;
    }
};
