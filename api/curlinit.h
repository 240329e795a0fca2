#pragma once

// libcurl's global set-up must run once in the process before any handle exists and never
// concurrently with another thread using libcurl. Every place that creates a handle calls this first.
void tessalyCurlGlobalInit();
