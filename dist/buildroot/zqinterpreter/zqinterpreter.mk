# SPDX-License-Identifier: MIT
################################################################################
#
# zqinterpreter
#
################################################################################

# The repository this recipe lies in (dist/buildroot/zqinterpreter); a copy
# in Buildroot's package/ sets _SITE to a release and drops _SITE_METHOD.
ZQINTERPRETER_VERSION = 1.0.0
ZQINTERPRETER_SITE = $(ZQINTERPRETER_PKGDIR)/../../..
ZQINTERPRETER_SITE_METHOD = local
ZQINTERPRETER_LICENSE = MIT
ZQINTERPRETER_LICENSE_FILES = LICENSE
ZQINTERPRETER_INSTALL_STAGING = YES
ZQINTERPRETER_DEPENDENCIES = host-bison host-flex

# The options every firmware build of the project uses (cmake/firmware.cmake).
ZQINTERPRETER_CONF_OPTS = -C $(@D)/cmake/firmware.cmake

ifeq ($(BR2_PACKAGE_ZQINTERPRETER_CGI),y)
ZQINTERPRETER_CONF_OPTS += -DZQ_PROGRAMS=device
ZQINTERPRETER_DEPENDENCIES += sqlite $(if $(BR2_PACKAGE_LIBXCRYPT),libxcrypt)
ifeq ($(BR2_PACKAGE_ZQINTERPRETER_CRYPTO_OPENSSL),y)
ZQINTERPRETER_CONF_OPTS += -DZQ_CRYPTO=openssl
ZQINTERPRETER_DEPENDENCIES += openssl
else
ZQINTERPRETER_CONF_OPTS += -DZQ_CRYPTO=mbedtls
ZQINTERPRETER_DEPENDENCIES += mbedtls
endif
else
ZQINTERPRETER_CONF_OPTS += -DZQ_PROGRAMS=none
endif

ifeq ($(BR2_PACKAGE_ZQINTERPRETER_FCGI),y)
ZQINTERPRETER_CONF_OPTS += -DZQ_FASTCGI=ON
ZQINTERPRETER_DEPENDENCIES += libfcgi
else
ZQINTERPRETER_CONF_OPTS += -DZQ_FASTCGI=OFF
endif

# The staging tree gets the whole install (header, pkg-config file, CMake
# package); the target only what the device runs: the library and the
# programs, no manual pages.
define ZQINTERPRETER_INSTALL_TARGET_CMDS
	$(foreach component,runtime $(if $(BR2_PACKAGE_ZQINTERPRETER_CGI),device),\
		DESTDIR=$(TARGET_DIR) $(BR2_CMAKE) --install $(ZQINTERPRETER_BUILDDIR) --component $(component)$(sep))
endef

# /var is often a RAM file system: at every boot the default text database
# /var/htmltext.db becomes again a link to a language's /etc/htmltext_XX.db.
define ZQINTERPRETER_INSTALL_INIT_SYSV
	$(INSTALL) -D -m 0755 $(ZQINTERPRETER_PKGDIR)/S19zqinterpreter $(TARGET_DIR)/etc/init.d/S19zqinterpreter
endef

$(eval $(cmake-package))
