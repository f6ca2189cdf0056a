/*
 * Drives a single easy handle through a private multi handle, alternating curl_multi_perform with
 * a poll of at most 100 ms and checking the quit signal between rounds. Before returning, it
 * detaches the easy handle and frees the multi handle on every path after the add, so the caller
 * keeps the easy handle.
 */
#include "transfer/transfer.hpp"

#include "core/quit.hpp"

namespace quilmark::transfer {

CURLcode perform(CURL* easy) {
    if (quit::requested()) return CURLE_ABORTED_BY_CALLBACK;
    CURLM* multi = curl_multi_init();
    if (!multi) return CURLE_OUT_OF_MEMORY;
    if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
        curl_multi_cleanup(multi);
        return CURLE_FAILED_INIT;
    }
    // Stays the result when the loop leaves on the quit signal, or when nothing is running but no
    // done message for this handle was read.
    CURLcode result = CURLE_ABORTED_BY_CALLBACK;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            result = CURLE_RECV_ERROR;
            break;
        }
        int left = 0;
        bool finished = false;
        while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
            if (m->msg == CURLMSG_DONE && m->easy_handle == easy) {
                result = m->data.result;
                finished = true;
            }
        }
        if (finished || running == 0) break;
        if (quit::requested()) break;
        // The 100 ms timeout bounds how long a raised quit signal can go unnoticed while the
        // server is silent.
        if (curl_multi_poll(multi, nullptr, 0, 100, nullptr) != CURLM_OK) {
            result = CURLE_RECV_ERROR;
            break;
        }
    }
    curl_multi_remove_handle(multi, easy);
    curl_multi_cleanup(multi);
    return result;
}

}  // namespace quilmark::transfer
