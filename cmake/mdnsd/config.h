/* libmdnsd's public headers include the "config.h" of its own build, which Debian doesn't
   ship; these are the two facts they read from it. */
#define HAVE_NETINET_IN_H 1
#define HAVE_SYS_SOCKET_H 1
