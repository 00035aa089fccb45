/*
 * Sends one address query to the resolver and turns the IPv4 records of the reply into dotted
 * text.
 */
#include "vuro/DnsLookup.h"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netinet/in.h>
#include <resolv.h>

bool LookUpIPv4Addresses(const std::string& name, std::vector<std::string>* addresses) {
  addresses->clear();
  unsigned char answer[4096];
  const int length = res_query(name.c_str(), ns_c_in, ns_t_a, answer, sizeof answer);
  ns_msg message;
  if (length < 0 || ns_initparse(answer, length, &message) != 0) return false;
  if (ns_msg_getflag(message, ns_f_rcode) != ns_r_noerror) return true;
  const int count = ns_msg_count(message, ns_s_an);
  for (int i = 0; i < count; ++i) {
    ns_rr record;
    // An answer can hold CNAME records beside the addresses, and these are skipped; the length
    // test ensures that inet_ntop has the four bytes it reads.
    if (ns_parserr(&message, ns_s_an, i, &record) != 0 || ns_rr_type(record) != ns_t_a || ns_rr_rdlen(record) != 4) {
      continue;
    }
    char address[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, ns_rr_rdata(record), address, sizeof address);
    addresses->push_back(address);
  }
  return true;
}
