// Stand-ins for the web client that CFITSIO's archive refers to (its drivers for files named by
// a URL), for the decoder linked with that archive: the decoder reads only the descriptor it is
// given and memory it holds, and the web client would bring some thirty shared libraries, TLS
// among them, into every start of the process. Each fails as the client does when it cannot
// start, so that a network driver, were it ever reached, fails to open its file.
extern "C" {

void* curl_easy_init() {
    return nullptr;
}

int curl_easy_setopt(void*, int, ...) {
    return 2;  // CURLE_FAILED_INIT
}

int curl_easy_perform(void*) {
    return 2;
}

void curl_easy_cleanup(void*) {}

int curl_global_init(long) {
    return 2;
}

void curl_global_cleanup() {}

}  // extern "C"
