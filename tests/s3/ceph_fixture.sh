#!/usr/bin/env bash
# ctest's set-up and clean-up of the throwaway Ceph cluster for the tests labelled "ceph".
#   ceph_fixture.sh start|stop CLUSTER_SCRIPT DIR
# The cluster's credentials go to DIR/env (mode 0600) and never to the test log.
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: $0 start|stop CLUSTER_SCRIPT DIR" >&2; exit 2; }
action=$1 script=$2 dir=$3

case "$action" in
    start)
        # A cluster left behind by an interrupted run holds the monitor's port.
        bash "$script" stop "$dir"
        if ! bash "$script" start "$dir" >/dev/null; then
            echo "The Ceph cluster did not start; its start-up log:" >&2
            tail -n 40 "$dir/log/start.log" >&2 2>/dev/null || true
            exit 1
        fi
        echo "Ceph cluster up; settings in $dir/env"
        ;;
    stop)
        bash "$script" stop "$dir"
        ;;
    *)
        echo "usage: $0 start|stop CLUSTER_SCRIPT DIR" >&2
        exit 2
        ;;
esac
