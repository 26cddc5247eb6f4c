# Sourced by the scripts: where the build goes. Simulated nodes mount a private /tmp, so a build
# under /tmp would hide the simulator's stand-in programs from the nodes: build elsewhere then.
if [ -z "${AIRBOND_BUILD_DIR:-}" ]; then
  case "$(pwd -P)" in
    /tmp/*) AIRBOND_BUILD_DIR="/var/tmp/airbond-build-$(pwd -P | cksum | cut -d' ' -f1)" ;;
    *) AIRBOND_BUILD_DIR=build ;;
  esac
fi
export AIRBOND_BUILD_DIR
