#pragma once
#include <QByteArray>
#include <QString>

// libcurl's global set-up must run once in the process before any handle exists and never
// concurrently with another thread using libcurl. Every place that creates a handle calls this first.
void tessalyCurlGlobalInit();

// The peer checks every handle makes on an https address: certificate chain and host name, against
// caFile when given (a PEM bundle) instead of the system's authorities. Nothing here turns a check
// off. Redirects from an https address may only lead to https ones.
void tessalyCurlSecure(void* curl, const QByteArray& url, const QByteArray& caFile);

// The reason a transfer failed at the TLS layer, in words the user can act on; empty when the
// failure was something else. errorText is libcurl's error buffer (may be empty); secureRequest: the
// address asked for was https, so a protocol refused on the way can only be a redirect to plain HTTP.
QString tessalyTlsFailure(int curlCode, const char* errorText, bool secureRequest);

// host[:port] of an address, for messages.
QString tessalyUrlHost(const QByteArray& url);
