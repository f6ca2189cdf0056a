#pragma once
// Runs one prepared libcurl easy handle to its end, like curl_easy_perform,
// but looks at the quit signal (core/quit.hpp) at least every 100 ms and
// gives up with CURLE_ABORTED_BY_CALLBACK once it is raised, so that a
// request held by a slow server never holds the application's exit.
#include <curl/curl.h>

namespace quilmark::transfer {

CURLcode perform(CURL* easy);

}  // namespace quilmark::transfer
