-- @params: [{"id":"speed","name":"Speed","param_type":{"type":"Float","config":{"default":1,"min":0.1,"max":5,"step":0.1}},"automatable":true},{"id":"trail","name":"Trail","param_type":{"type":"Float","config":{"default":1.2,"min":0.3,"max":3,"step":0.1}},"automatable":true}]
-- 2D: rotating radar sweep

-- The defaults while the slot holds no values; its values replace them on every frame.
param_speed = param_speed or 1
param_trail = param_trail or 1.2

-- Plane position of LED i around the centre, -0.5 to 0.5.
local function centred(i)
  return pos_x(i) - 0.5, pos_y(i) - 0.5
end

function render()
  local sweep = fmod(time * param_speed * 2 * pi, 2 * pi)
  for i = 0, led_count - 1 do
    local x, y = centred(i)
    local behind = fmod(sweep - atan2(y, x), 2 * pi)
    local value = clamp(1 - behind / param_trail, 0, 1)
    set_led_hsv(i, 120, 1, value * value)
  end
end
