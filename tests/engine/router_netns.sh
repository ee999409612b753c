#!/bin/sh
# A home router in network namespaces for the port mapping tests. NAME-r runs
# miniupnpd (UPnP IGD and NAT-PMP) over nftables; its LAN side 10.201.N.1/24
# is joined by a veth to NAME-c (10.201.N.2, default route through the
# router), its WAN side holds 11.22.33.44 on a veth pair that leads nowhere,
# so nothing leaves the two namespaces.
#   router_netns.sh up NAME N [refuse]   # refuse: UPnP denies every mapping and
#                                        # NAT-PMP is off (miniupnpd would try
#                                        # every other port for a denied one)
#   router_netns.sh down NAME            # stops its miniupnpd by its pid, removes both
set -eu
cmd=${1:-}; name=${2:-}
[ -n "$cmd" ] && [ -n "$name" ] || { sed -n '2,9p' "$0"; exit 2; }
R=$name-r; C=$name-c; RUN=${TMPDIR:-/tmp}/router-netns.$name

down() {
    if [ -f "$RUN/daemon.pid" ]; then
        pid=$(cat "$RUN/daemon.pid")
        if [ "$(ps -o comm= -p "$pid" 2>/dev/null)" = miniupnpd ]; then
            # It removes its rules on SIGTERM; its namespace goes only after.
            kill "$pid" 2>/dev/null || true
            i=0
            while [ $i -lt 60 ] && ps -o stat= -p "$pid" 2>/dev/null | grep -qv Z; do
                i=$((i + 1)); sleep 0.05
            done
            ps -o stat= -p "$pid" 2>/dev/null | grep -qv Z && kill -9 "$pid" 2>/dev/null || true
        fi
    fi
    ip netns del "$R" 2>/dev/null || true
    ip netns del "$C" 2>/dev/null || true
    rm -rf "$RUN"
}

if [ "$cmd" = down ]; then down; exit 0; fi
[ "$cmd" = up ] || { echo "unknown command $cmd" >&2; exit 2; }
n=${3:?N}; policy=${4:-allow}
down
mkdir -p "$RUN"
ip netns add "$R"; ip netns add "$C"
ip link add "${name}c" type veth peer name "${name}r"
ip link set "${name}r" netns "$R"; ip link set "${name}c" netns "$C"
ip -n "$R" link set lo up; ip -n "$C" link set lo up
ip -n "$R" addr add "10.201.$n.1/24" dev "${name}r"; ip -n "$R" link set "${name}r" up
ip -n "$C" addr add "10.201.$n.2/24" dev "${name}c"; ip -n "$C" link set "${name}c" up
ip -n "$C" route add default via "10.201.$n.1"
ip -n "$R" link add wan0 type veth peer name wan1
ip -n "$R" addr add 11.22.33.44/24 dev wan0
ip -n "$R" link set wan0 up; ip -n "$R" link set wan1 up
ip netns exec "$R" nft -f - <<NFT
table inet hvrouter {
    chain forward_upnp {
    }
    chain prerouting_upnp {
    }
    chain postrouting_upnp {
    }
    chain forward {
        type filter hook forward priority 0; policy drop;
        jump forward_upnp
    }
    chain prerouting {
        type nat hook prerouting priority -100; policy accept;
        jump prerouting_upnp
    }
    chain postrouting {
        type nat hook postrouting priority 100; policy accept;
        jump postrouting_upnp
    }
}
NFT
if [ "$policy" = refuse ]; then
    rule=""; natpmp=no
else
    rule="allow 1024-65535 10.201.$n.0/24 1024-65535"; natpmp=yes
fi
cat > "$RUN/miniupnpd.conf" <<CONF
ext_ifname=wan0
listening_ip=${name}r
http_port=5000
enable_natpmp=$natpmp
enable_upnp=yes
secure_mode=yes
system_uptime=yes
uuid=3d3cec3a-8cf0-11e0-98ee-001a6bd2d07b
upnp_table_name=hvrouter
upnp_nat_table_name=hvrouter
upnp_forward_chain=forward_upnp
upnp_nat_chain=prerouting_upnp
upnp_nat_postrouting_chain=postrouting_upnp
$rule
deny 0-65535 0.0.0.0/0 0-65535
CONF
ip netns exec "$R" /usr/sbin/miniupnpd -f "$RUN/miniupnpd.conf" -P "$RUN/miniupnpd.pid" -d \
    >"$RUN/log" 2>&1 &
echo $! > "$RUN/daemon.pid"
# Ready once it listens for SSDP, UPnP's HTTP and NAT-PMP.
ready() {
    ip netns exec "$R" ss -lun 2>/dev/null | grep -q ":1900 " &&
        ip netns exec "$R" ss -ltn 2>/dev/null | grep -q ":5000 " &&
        { [ $natpmp = no ] || ip netns exec "$R" ss -lun 2>/dev/null | grep -q ":5351 "; }
}
i=0
until ready; do
    i=$((i + 1)); [ $i -lt 100 ] || { echo "miniupnpd did not start:" >&2; cat "$RUN/log" >&2; exit 1; }
    sleep 0.05
done
